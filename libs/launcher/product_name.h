// The product name in a version resource, for the progress window's title.
#pragma once

#include <span>
#include <string>

namespace launcher {

// The first non-empty "ProductName" of any string table in the version resource `bytes`
// (as FindResource gives it: a VS_VERSION_INFO block), or nothing when there is none. A
// damaged resource gives nothing rather than a fault: the title has other sources.
std::u16string product_name(std::span<const unsigned char> bytes);

}  // namespace launcher
