/*
 * Reads the clock once, turning a timestamp failure into a DbError of kind TimeWentBackwards.
 */
#include "db/dates.h"

namespace qx::ostrel::db {

std::expected<std::uint64_t, DbError> now() {
  auto timestamp = models::current_timestamp();
  if (!timestamp) return std::unexpected(DbError::from(timestamp.error()));
  return *timestamp;
}

}  // namespace qx::ostrel::db
