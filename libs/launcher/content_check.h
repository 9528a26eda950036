// Whether an entry's decoded content is the content its digest describes. A Brotli stream
// carries no checksum of its own, so a damaged stream can decode into wrong bytes.
#pragma once

#include <optional>
#include <string>

#include "launcher/decompress.h"
#include "payload/bin_reader.h"

namespace launcher {
using namespace payload;

// Nothing when the MD5 of `content` matches the entry's digest, letter case aside;
// otherwise the message of the fatal error that refuses the entry.
std::optional<std::string> content_digest_mismatch(const PayloadEntry& entry, const DecodedContent& content);

}  // namespace launcher
