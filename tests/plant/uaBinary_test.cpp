#include "plant/ua/uaBinary.h"
#include <gtest/gtest.h>
TEST(UaBinary, Placeholder) { EXPECT_TRUE(true); }
