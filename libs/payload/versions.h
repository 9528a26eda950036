// Side-by-side versions: the folder of each version below the install folder, named from its
// image, and the marker that tells a version folder from anything else kept there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "payload/start_record.h"

namespace payload {

// Written into a version folder when a launcher makes it; only folders holding it are ever
// removed.
inline constexpr std::string_view version_marker_name = ".vantoria-version";
inline constexpr std::u16string_view version_marker_wide_name = u".vantoria-version";
// A version folder is renamed to its name plus this before its tree is removed, so that no
// launcher starts from a folder while it goes.
inline constexpr std::u16string_view retired_suffix = u".removing";
// Hex digits of the image identity in a version's name: 48 bits, so that two versions of one
// application meet under one name about once in 10^14 pairs.
inline constexpr std::size_t version_name_length = 12;

// The name of the image's version folder: the first version_name_length lower-case hex digits
// of its identity (image_identity: every name, every digest and the launch target).
std::u16string version_folder_name(const ImageIdentity& image);

// Whether `name`, a folder found in the install folder, has the name of a version folder
// other than `current`, or of one renamed for its removal (then `current`'s too: a folder of
// that name is never started from).
bool is_other_version_name(std::u16string_view name, std::u16string_view current);

// Whether the entry's name puts a file or folder at the top of the version folder that Windows
// takes for the version marker.
bool may_name_version_marker(std::string_view entry_name);

}  // namespace payload
