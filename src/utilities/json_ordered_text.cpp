#include "utilities/json_ordered_text.h"

#include <json/value.h>
#include <json/writer.h>

#include <exception>
#include <memory>
#include <new>
#include <sstream>
#include <utility>
#include <vector>

#include "utilities/core/function_frame.h"
#include "utilities/core/tracer.h"
#include "utilities/json_parser.h"
#include "utilities/json_parser_utils.h"

namespace {

// A member name of an object and the node that wrote it.
using Layout = std::vector<std::pair<std::string, const JsonParsingNode*>>;

// The table that names the members of the object written through `table`:
// a root table with an empty key writes its child's members into the
// object itself.
const JsonParsingTable* MemberTable(const JsonParsingTable* table) {
  while (JsonParserUtils::IsRootTable(table) && table->nodes[0].key[0] == '\0') {
    const JsonParsingTable* child = nullptr;
    if (FAILED(JsonParserUtils::GetValueParsingData(&table->nodes[0], &child)) || child == nullptr) break;
    table = child;
  }
  return table;
}

// The keyed nodes of the table in table order; a root node with an empty key
// contributes its child's nodes in their place. The first node of a key wins.
void CollectLayout(const JsonParsingTable* table, Layout* layout) {
  for (uint32_t i = 0; i < table->count; ++i) {
    const JsonParsingNode& node = table->nodes[i];
    if (node.kind == JsonNodeKind::Root && node.key[0] == '\0') {
      const JsonParsingTable* child = nullptr;
      if (SUCCEEDED(JsonParserUtils::GetValueParsingData(&node, &child)) && child != nullptr) {
        CollectLayout(child, layout);
      }
      continue;
    }
    if (node.key[0] == '\0') continue;  // SelfString and MapKey name no member
    bool seen = false;
    for (const auto& entry : *layout) seen = seen || entry.first == node.key;
    if (!seen) layout->emplace_back(node.key, &node);
  }
}

class Emitter {
 public:
  Emitter() {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";  // no whitespace; strings escaped as the styled text escapes them
    writer_.reset(builder.newStreamWriter());
  }

  // A value that no table lays out, objects within it by name.
  void Plain(const Json::Value& value) {
    scratch_.str(std::string());
    writer_->write(value, &scratch_);
    text_ += scratch_.str();
  }

  void Object(const Json::Value& value, const JsonParsingTable* table) {
    if (table == nullptr || !value.isObject()) {
      Plain(value);
      return;
    }
    table = MemberTable(table);
    Layout layout;
    CollectLayout(table, &layout);
    std::vector<std::string> names;
    if (table->in_table_order) {
      for (const auto& entry : layout) {
        if (value.isMember(entry.first)) names.push_back(entry.first);
      }
    }
    for (const std::string& name : value.getMemberNames()) {  // sorted; what the table did not list
      bool listed = false;
      for (const std::string& taken : names) listed = listed || taken == name;
      if (!listed) names.push_back(name);
    }
    text_ += '{';
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) text_ += ',';
      Plain(Json::Value(names[i]));
      text_ += ':';
      const JsonParsingNode* node = nullptr;
      for (const auto& entry : layout) {
        if (entry.first == names[i]) node = entry.second;
      }
      Member(value[names[i]], node);
    }
    text_ += '}';
  }

  std::string& text() { return text_; }

 private:
  void Member(const Json::Value& value, const JsonParsingNode* node) {
    const JsonParsingTable* child = nullptr;
    if (node == nullptr || FAILED(JsonParserUtils::GetValueParsingData(node, &child)) || child == nullptr) {
      Plain(value);
      return;
    }
    switch (node->kind) {
      case JsonNodeKind::ObjectArray:
        if (!value.isArray()) break;
        text_ += '[';
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
          if (i > 0) text_ += ',';
          Object(value[i], child);
        }
        text_ += ']';
        return;
      case JsonNodeKind::ObjectMap: {
        if (!value.isObject()) break;
        // The member names are data: in name order, each child by its table.
        text_ += '{';
        bool first = true;
        for (const std::string& name : value.getMemberNames()) {
          if (!first) text_ += ',';
          first = false;
          Plain(Json::Value(name));
          text_ += ':';
          Object(value[name], child);
        }
        text_ += '}';
        return;
      }
      case JsonNodeKind::Root:
      case JsonNodeKind::Object:
        Object(value, child);
        return;
      default:
        break;  // strings, string objects, string arrays and string maps
    }
    Plain(value);
  }

  std::unique_ptr<Json::StreamWriter> writer_;
  std::ostringstream scratch_;
  std::string text_;
};

}  // namespace

bool JsonOrderedText::AppliesTo(const JsonParsingTable* root_table) {
  if (!JsonParserUtils::IsRootTable(root_table)) return false;
  const JsonParsingTable* child = nullptr;
  if (FAILED(JsonParserUtils::GetValueParsingData(&root_table->nodes[0], &child)) || child == nullptr) return false;
  return child->in_table_order;
}

HRESULT JsonOrderedText::Write(const Json::Value& value, const JsonParsingTable* table, std::string* text) {
  FRAME_BEGIN("JsonOrderedText::Write", TRACE_CAT_JSON);
  if (text != nullptr) text->clear();
  FRAME_CHECK_ARG(!value.empty());
  FRAME_CHECK_ARG(table != nullptr);
  FRAME_CHECK_ARG(text != nullptr);
  try {
    Emitter emitter;
    emitter.Object(value, table);
    emitter.text() += '\n';
    *text = std::move(emitter.text());
  } catch (const std::bad_alloc&) {
    FRAME_FAIL(E_OUTOFMEMORY);
  } catch (const std::exception&) {
    FRAME_FAIL(E_FAIL);
  }
  FRAME_RETURN();
}
