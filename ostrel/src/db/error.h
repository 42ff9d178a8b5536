// The errors of the record store: StoreError, the message of a failed RocksDB
// operation, and DbError, the error of every store operation.
#pragma once

#include <string>
#include <string_view>

#include "db/models/json_error.h"
#include "db/models/timestamp.h"
#include "db/models/uuid.h"
#include "platform/utf8.h"

namespace qx::ostrel::db {

struct StoreError {
  std::string message{};  // as RocksDB (or the opening of the store) reports it

  [[nodiscard]] const std::string& text() const { return message; }
  // "Error { message: \"...\" }", the message quoted with its escapes.
  [[nodiscard]] std::string diagnostic() const;
};

enum class DbErrorKind {
  Database,
  Key,
  Serialization,
  AssetMissing,
  SourceReferenceMissing,
  SourceSnapshotMissing,
  TimeWentBackwards,  // the clock read before the epoch; nothing was written with it
};

struct DbError {
  DbErrorKind kind = DbErrorKind::Database;
  StoreError store{};         // Database
  platform::Utf8Error key{};  // Key: the fault of the scanned key
  models::JsonError json{};   // Serialization
  models::Uuid asset{};       // AssetMissing

  [[nodiscard]] static DbError database(StoreError error);
  [[nodiscard]] static DbError bad_key(platform::Utf8Error error);
  [[nodiscard]] static DbError serialization(models::JsonError error);
  [[nodiscard]] static DbError asset_missing(const models::Uuid& uuid);
  [[nodiscard]] static DbError of_kind(DbErrorKind kind);
  [[nodiscard]] static DbError from(const models::TimestampError& error);

  // "Database error Error { message: ... }", "Can't deserealize key ...",
  // "Serialization error ...", "Asset missing: <uuid>", "Source reference
  // missing", "Source snapshot missing" or "Time went backwards".
  [[nodiscard]] std::string text() const;
  // The kind's name with its nested details: "Database(Error { message: ... })".
  [[nodiscard]] std::string diagnostic() const;
};

}  // namespace qx::ostrel::db
