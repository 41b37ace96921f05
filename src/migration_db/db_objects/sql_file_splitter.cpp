/*
 * Cuts a view file's text into statements with a line scan whose state is the text gathered so far
 * and whether a statement is open, and derives from a CREATE VIEW statement the DROP for the same
 * name.
 */
#include "migration_db/db_objects/sql_file_splitter.h"

#include <string_view>

namespace {

constexpr std::string_view kCreateView = "CREATE VIEW ";
constexpr std::string_view kAs = " AS";
constexpr std::string_view kDropView = "DROP VIEW IF EXISTS ";

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

HRESULT SplitSqlStatements(std::istream& in, SqlStatementList* statements) {
  if (statements == nullptr) return E_INVALIDARG;
  std::string line;
  std::string current;
  bool collecting = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!collecting && (StartsWith(line, "CREATE") || StartsWith(line, "INSERT"))) collecting = true;
    if (collecting) {
      current.append(line);
      current.push_back('\n');
    }
    if (line.find(';') != std::string::npos) {
      // The move leaves current with unspecified contents, so the clear below is what makes the
      // next statement start empty.
      statements->push_back(std::move(current));
      current.clear();
      collecting = false;
    }
  }
  // getline also ends at the end of the file, so only bad() tells a read error; text still waiting
  // for its ";" is not added.
  return in.bad() ? E_FAIL : S_OK;
}

bool GetDropViewStatement(const std::string& statement, std::string* drop) {
  if (drop == nullptr || !StartsWith(statement, kCreateView)) return false;
  const size_t end = statement.find(kAs, kCreateView.size());
  if (end == std::string::npos) return false;
  drop->assign(kDropView);
  drop->append(statement, kCreateView.size(), end - kCreateView.size());
  return true;
}
