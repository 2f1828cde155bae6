/*
 * Wraps the SQLite C interface: TDatabase owns one connection, TStatement owns one prepared
 * statement that borrows that connection's raw pointer, and TTransaction brackets work between
 * BEGIN IMMEDIATE and COMMIT or ROLLBACK. Every failing call ends in ELibraryError carrying
 * SQLite's message, so callers handle one exception type. Statements must be destroyed before the
 * TDatabase they came from.
 */
#include "library/sqlite_db.h"

#include <sqlite3.h>

namespace kvx::library {

namespace {
// A null connection leaves no handle to ask for a message.
[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  throw ELibraryError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}
}  // namespace

TStatement::TStatement(sqlite3* db, const std::string& sql) : db_(db) {
  // The explicit byte length spares SQLite a scan for the terminating zero; the tail pointer is
  // discarded, so only the first statement in sql is prepared.
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
    Fail(db_, "the library database refused a query");
}

TStatement::~TStatement() { sqlite3_finalize(stmt_); }

TStatement& TStatement::Bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) Fail(db_, "binding a value");
  return *this;
}

TStatement& TStatement::Bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) Fail(db_, "binding a value");
  return *this;
}

TStatement& TStatement::Bind(int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may die before Step runs.
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    Fail(db_, "binding a text");
  return *this;
}

TStatement& TStatement::BindNull(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) Fail(db_, "binding a value");
  return *this;
}

bool TStatement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other code, including a lock still held after the busy timeout, throws; Fail never
  // returns, so no value is needed.
  Fail(db_, "the library database");
}

void TStatement::Reset() {
  // sqlite3_reset keeps old bindings; clearing them makes any parameter left unbound in the next
  // round NULL.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::int64_t TStatement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }
double TStatement::Real(int column) const { return sqlite3_column_double(stmt_, column); }
bool TStatement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::string TStatement::Text(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  // A NULL column comes back empty, just like an empty text; IsNull tells them apart.
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

TDatabase::TDatabase(const std::string& file, bool create, int busyMs) {
  // NOMUTEX drops SQLite's own locking, so a connection and its statements must be used by one
  // thread at a time.
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
    // A handle can exist even when opening fails, and a throwing constructor gets no destructor
    // call, so it is closed here.
    sqlite3_close(db_);
    db_ = nullptr;
    throw ELibraryError(file + ": cannot open the library database: " + reason);
  }
  sqlite3_busy_timeout(db_, busyMs);
  sqlite3_extended_result_codes(db_, 1);
}

TDatabase::~TDatabase() { sqlite3_close_v2(db_); }

void TDatabase::Exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw ELibraryError("the library database: " + text);
  }
}

std::int64_t TDatabase::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }

TTransaction::~TTransaction() {
  if (!done_) {
    try {
      db_.Exec("ROLLBACK");
    } catch (...) {
      // The connection closes next; SQLite rolls back what was not committed.
    }
  }
}

void TTransaction::Commit() {
  db_.Exec("COMMIT");
  // done_ is set only after COMMIT succeeds, so a failed commit is still rolled back by the
  // destructor.
  done_ = true;
}

}  // namespace kvx::library
