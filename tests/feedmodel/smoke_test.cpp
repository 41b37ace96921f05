/*
 * Checks that a new CalendarEvent starts with validity S_OK.
 */
#include "vorlix/vcalendar_data.h"
#include <gtest/gtest.h>
TEST(Smoke, Builds) { CalendarEvent e; EXPECT_EQ(e.validity, S_OK); }
