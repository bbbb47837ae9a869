#pragma once

// Shared by the crypto twins; not part of the interface.
namespace kovalix::crypto_internal {

// Initialises libgcrypt once per process (version check, no secure-memory pool: our secrets live in
// ordinary strings anyway, and the pool would warn when the process may not lock memory).
void EnsureGcrypt();

}  // namespace kovalix::crypto_internal
