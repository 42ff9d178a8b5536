// The record dates as the database actor's handlers set them: one reading of
// the clock per date, and the refresh of a record's date_last_accessed.
// Runs on the database actor's thread.
#pragma once

#include <cstdint>
#include <expected>

#include "db/error.h"
#include "db/gateway.h"

namespace qx::ostrel::db {

// The clock as the store's operations read it: Time went backwards becomes a DbError.
[[nodiscard]] std::expected<std::uint64_t, DbError> now();

// Sets the date_last_accessed of `record` to now and writes it on its own. Only
// a refresh: a failed write leaves the older date stored and is dropped; only
// the clock can fail the call.
template <Model T>
[[nodiscard]] std::expected<void, DbError> refresh_access(Gateway& gateway, T& record) {
  const auto accessed = now();
  if (!accessed) return std::unexpected(accessed.error());
  record.date_last_accessed = *accessed;
  (void)gateway.put(record);
  return {};
}

}  // namespace qx::ostrel::db
