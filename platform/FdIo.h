#pragma once
// Whole-buffer transfers on a file descriptor: the loops that go on after a
// short read or write and an interrupted call, which a pipe, a socket or a
// large file all give.

#include <cstddef>

namespace fdio {

// Writes all `size` bytes. False on an error, with errno saying which (EIO
// for a write that took nothing).
[[nodiscard]] bool writeAll(int fd, const void* data, size_t size);
// Reads exactly `size` bytes. False on an error, with errno saying which, or
// when the input ends first (errno 0).
[[nodiscard]] bool readAll(int fd, void* data, size_t size);

} // namespace fdio
