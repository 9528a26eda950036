// Resources given to a Windows program after it is linked: the Windows packer's own icon
// and file properties, written by the code that writes a packed launcher's.
#pragma once

#include <vector>

#include "pack/resource_section.h"
#include "payload/failure.h"

namespace pack {
using namespace payload;

// `program` (a stripped, unsigned PE32+ executable) with `resources` as its resource
// section and its header checksum set; a resource section it had stays, unreferenced and
// renamed. Fails, saying why, for a program that cannot take them.
Expected<std::vector<unsigned char>> with_resources(std::vector<unsigned char> program,
                                                    const ResourceSet& resources);

}  // namespace pack
