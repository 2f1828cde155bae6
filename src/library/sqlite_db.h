// A thin owner of one SQLite connection and its prepared statements: every value is bound as
// a parameter (never pasted into the SQL), every failure becomes an ELibraryError with
// SQLite's own words.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace kvx::library {

class ELibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TStatement {
 public:
  TStatement(sqlite3* db, const std::string& sql);
  ~TStatement();
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  // Parameters count from 1, as in SQLite.
  TStatement& Bind(int index, std::int64_t value);
  TStatement& Bind(int index, double value);
  TStatement& Bind(int index, const std::string& text);
  TStatement& BindNull(int index);
  // Binds the values to parameters 1, 2, ... in order.
  template <typename... T>
  TStatement& BindAll(const T&... values) {
    int index = 0;
    (Bind(++index, values), ...);
    return *this;
  }
  // Next row: true while there is one. A statement that returns no rows runs to its end.
  bool Step();
  void Run() { Step(); }
  void Reset();  // for another round with new parameters

  std::int64_t Int(int column) const;
  double Real(int column) const;
  std::string Text(int column) const;
  bool IsNull(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class TDatabase {
 public:
  // Opens (creating when `create`) the file; waits up to `busyMs` for another writer's lock.
  TDatabase(const std::string& file, bool create, int busyMs = 10000);
  ~TDatabase();
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  void Exec(const std::string& sql);
  TStatement Prepare(const std::string& sql) { return TStatement(db_, sql); }
  std::int64_t LastInsertId() const;
  sqlite3* Handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// One transaction: committed by Commit, rolled back when left without it (an error or an
// interruption leaves the database as it was before Begin).
class TTransaction {
 public:
  explicit TTransaction(TDatabase& db) : db_(db) { db_.Exec("BEGIN IMMEDIATE"); }
  ~TTransaction();
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;
  void Commit();

 private:
  TDatabase& db_;
  bool done_ = false;
};

}  // namespace kvx::library
