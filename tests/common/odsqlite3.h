#pragma once

#include <QString>

// Runs the sqlite3 command-line tool on a database file, the judge of what
// the program stores. The statements go in on standard input; the result
// comes back as the tool prints it (columns joined by "|", one row a line).
// ok is false when the tool did not run or reported an error; the error text
// is then the result.
QString odSqlite3(const QString& databasePath, const QString& statements, bool* ok = nullptr);
