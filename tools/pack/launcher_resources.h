// What a packed launcher gets beside its code: resources of its own (a new resource
// section, appended to the launcher's image, that the resource directory points at) and
// its settings section.
#pragma once

#include <vector>

#include "pack/pe_image.h"
#include "pack/resource_section.h"
#include "payload/launcher_settings.h"

namespace pack {
// Appends the section laid out from `resources` (before the payload section, which comes
// last) and returns its bytes. The stub's own resource section stays in the file,
// unreferenced; it is renamed, so that a tool that looks for resources by section name
// does not find the stale ones. Fails when the image cannot take it.
Expected<std::vector<unsigned char>> add_resource_section(PeImage& launcher, const ResourceSet& resources);

// Appends the settings section (before the payload section) and returns its bytes.
Expected<std::vector<unsigned char>> add_settings_section(PeImage& launcher,
                                                          const LauncherSettings& settings);

}  // namespace pack
