// The line rules of the report view files: how a file is cut into
// statements, and the DROP that precedes each view when it is run again.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "platform/hresult.h"

using SqlStatementList = std::vector<std::string>;

// Appends the statements of a view file, in file order. A statement starts at
// a line that begins with "CREATE" or "INSERT" and takes every line up to and
// including the first line that holds ";", each followed by "\n"; a line with
// ";" outside a statement adds an empty statement. Other lines are skipped.
// Lines may be of any length; a carriage return before the line feed is
// dropped. E_FAIL when the stream fails while reading.
HRESULT SplitSqlStatements(std::istream& in, SqlStatementList* statements);

// For a statement "CREATE VIEW <name> AS..." (upper-case AS after a blank):
// true with "DROP VIEW IF EXISTS <name>". False for every other statement.
bool GetDropViewStatement(const std::string& statement, std::string* drop);
