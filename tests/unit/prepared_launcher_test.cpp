// The carried launcher made ready: one that cannot take a payload is refused.
#include "pack/prepared_launcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack_fixtures.h"

using namespace payload;
using namespace pack;

TEST(PreparedLauncher, ALauncherThatIsNoExecutableIsRefused) {
  const std::vector<unsigned char> not_a_program = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'e', 'x', 'e'};
  EXPECT_EQ(failure_of(launcher_image(not_a_program))
                .find("the launcher carried by this packer cannot be extended: "),
            0u);
}
