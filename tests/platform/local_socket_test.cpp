// Which accept failures the server may wait out, and the two halves of one
// connected socket.
#include "platform/local_socket.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/write.hpp>

namespace qx::platform {
namespace {

namespace asio = boost::asio;

// Running out of descriptors, buffers or memory, a connection aborted before it was accepted, a
// protocol error and an interrupted call should pass. The listener's own errors, cancellation, end
// of file, and an errno value carried in the generic category instead of the system one should
// not.
TEST(LocalSocket, OnlyFailuresThatPassLetAcceptingGoOn) {
  const struct {
    boost::system::error_code error;
    bool passes;
  } cases[] = {
      {{EMFILE, boost::system::system_category()}, true},
      {{ENFILE, boost::system::system_category()}, true},
      {{ENOBUFS, boost::system::system_category()}, true},
      {{ENOMEM, boost::system::system_category()}, true},
      {{ECONNABORTED, boost::system::system_category()}, true},
      {{EPROTO, boost::system::system_category()}, true},
      {{EINTR, boost::system::system_category()}, true},
      // The listener's own failures.
      {{EBADF, boost::system::system_category()}, false},
      {{EINVAL, boost::system::system_category()}, false},
      {{ENOTSOCK, boost::system::system_category()}, false},
      {asio::error::operation_aborted, false},
      // The same number in another category is another error.
      {{EMFILE, boost::system::generic_category()}, false},
      {asio::error::eof, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accept_failure_passes(c.error), c.passes) << c.error.message();
  }
}

TEST(LocalSocket, BothHalvesUseOneDescriptorAndTheConnectionClosesWithTheLast) {
  asio::io_context context;
  LocalSocket client(context), server(context);
  // connect_pair makes client and server the two ends of one connected local socket, so no
  // listener or path is needed.
  asio::local::connect_pair(client, server);
  // The descriptor is read before server is moved from, so it can be compared with both halves
  // afterwards.
  const int descriptor = server.native_handle();
  auto [read_half, write_half] = split_halves(std::move(server));
  EXPECT_EQ(read_half->native_handle(), descriptor);
  EXPECT_EQ(write_half->native_handle(), descriptor);

  char byte = 0;
  boost::system::error_code ec;
  // Non-blocking, so a read while the connection is still open returns an error instead of hanging
  // the test.
  client.non_blocking(true);
  // The read half goes first, and the byte still arrives: the write half alone keeps the
  // connection open.
  read_half.reset();
  EXPECT_EQ(asio::write(*write_half, asio::buffer("x", 1), ec), 1u) << ec.message();
  EXPECT_EQ(client.read_some(asio::buffer(&byte, 1), ec), 1u) << ec.message();
  // Only when the last half is gone does the client read end of file.
  write_half.reset();
  client.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

}  // namespace
}  // namespace qx::platform
