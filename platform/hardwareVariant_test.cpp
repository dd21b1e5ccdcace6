#include "platform/hardwareVariant.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(HardwareVariantTest, ProcessorVersionAndFlashAnswerGiveTheVariant) {
  const FlashAnswer closed;                 // "/dev/flash" could not be opened
  const FlashAnswer failed{true, -1};       // the ioctl failed
  const FlashAnswer bitSet{true, 0x10};
  const FlashAnswer otherBits{true, 0xEF};  // everything but 0x10
  struct Case {
    uint32_t pvr;
    FlashAnswer flash;
    int variant;
  } cases[] = {
      // The two processors that come on more than one board: the flash driver decides.
      {0x80211000, closed, 4},
      {0x80211000, failed, 2},
      {0x802110FF, bitSet, 2},
      {0x80212100, otherBits, 4},
      {0x80212100, FlashAnswer{true, 0}, 4},
      // Their neighbours are judged by the register alone (0x21 in the low byte of the upper half).
      {0x80211100, closed, 2},
      {0x80210000, otherBits, 2},
      {0x80212000, closed, 2},
      {0x80830000, bitSet, 1},
      {0x00840021, closed, 1},
      {0x12850000, closed, 1},
      {0x80860000, closed, 0},
      {0x80200000, closed, 2},
      {0x13830000, closed, 1},  // the low byte is looked at before the whole upper half
      {0x13020000, closed, 3},
      {0x1302FFFF, closed, 3},
      {0x14020000, closed, 0},
      {0x00001302, closed, 0},  // only the upper half counts
      {0x00000000, closed, 0},
      {0xFFFFFFFF, closed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "pvr 0x" << c.pvr << " flash " << c.flash.opened << "/"
                                    << c.flash.result);
    EXPECT_EQ(hardwareVariantOf(c.pvr, c.flash), c.variant);
  }
}

TEST(HardwareVariantTest, OnlyTwoProcessorModelsAskTheFlashDriver) {
  EXPECT_TRUE(flashDecidesVariant(0x80211000));
  EXPECT_TRUE(flashDecidesVariant(0x802121AB));
  EXPECT_FALSE(flashDecidesVariant(0x80211100));
  EXPECT_FALSE(flashDecidesVariant(0x80212000));
  EXPECT_FALSE(flashDecidesVariant(0x13020000));
}

}  // namespace
}  // namespace platform
