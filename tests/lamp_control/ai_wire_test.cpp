#include <gtest/gtest.h>
#include "lamp_control/ai_wire.h"
TEST(AiWire, Crc) { EXPECT_EQ(aiw_crc16_ccitt_false(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x29B1); }
