/*
 * Builds DbError values through one factory per kind and renders them as text for users or as
 * diagnostics. Each factory sets the kind and only that kind's payload field, leaving the others
 * default. text() and diagnostic() switch on the kind to pick which payload field to read.
 */
#include "db/error.h"

#include <fmt/core.h>

namespace qx::ostrel::db {

std::string StoreError::diagnostic() const {
  // Doubled braces print literal braces; {:?} quotes the message and escapes its special
  // characters.
  return fmt::format("Error {{ message: {:?} }}", message);
}

DbError DbError::database(StoreError error) {
  DbError db_error{.kind = DbErrorKind::Database};
  db_error.store = std::move(error);
  return db_error;
}

DbError DbError::bad_key(platform::Utf8Error error) {
  DbError db_error{.kind = DbErrorKind::Key};
  db_error.key = error;
  return db_error;
}

DbError DbError::serialization(models::JsonError error) {
  DbError db_error{.kind = DbErrorKind::Serialization};
  db_error.json = std::move(error);
  return db_error;
}

DbError DbError::asset_missing(const models::Uuid& uuid) {
  DbError db_error{.kind = DbErrorKind::AssetMissing};
  db_error.asset = uuid;
  return db_error;
}

DbError DbError::of_kind(DbErrorKind kind) {
  return DbError{.kind = kind};
}

// The timestamp error's contents are not kept; only the kind records it.
DbError DbError::from(const models::TimestampError&) {
  return of_kind(DbErrorKind::TimeWentBackwards);
}

std::string DbError::text() const {
  switch (kind) {
    case DbErrorKind::Database:
      return "Database error " + store.diagnostic();
    case DbErrorKind::Key:
      return "Can't deserealize key " + key.text();
    case DbErrorKind::Serialization:
      return "Serialization error " + json.text();
    case DbErrorKind::AssetMissing:
      return "Asset missing: " + asset.to_string();
    case DbErrorKind::SourceReferenceMissing:
      return "Source reference missing";
    case DbErrorKind::SourceSnapshotMissing:
      return "Source snapshot missing";
    case DbErrorKind::TimeWentBackwards:
      // No TimestampError is stored, so its text comes from a default one.
      return std::string(models::TimestampError{}.text());
  }
  // Reached only for a kind value outside the enumerators, such as an integer cast to DbErrorKind.
  return "Unknown database error";
}

std::string DbError::diagnostic() const {
  switch (kind) {
    case DbErrorKind::Database:
      return "Database(" + store.diagnostic() + ")";
    case DbErrorKind::Key:
      return "Key(" + key.diagnostic() + ")";
    case DbErrorKind::Serialization:
      return "Serialization(" + json.diagnostic() + ")";
    case DbErrorKind::AssetMissing:
      return "AssetMissing(" + asset.to_string() + ")";
    case DbErrorKind::SourceReferenceMissing:
      return "SourceReferenceMissing";
    case DbErrorKind::SourceSnapshotMissing:
      return "SourceSnapshotMissing";
    case DbErrorKind::TimeWentBackwards:
      return models::TimestampError{}.diagnostic();
  }
  return "Unknown";
}

}  // namespace qx::ostrel::db
