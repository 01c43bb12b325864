/*
 * Checks that calls made through fep() reach the installed NoFep, which reports no input method
 * and counts each kind of operation.
 */
#include "platform/fepctrl/fepctrl.h"
#include "platform/service.h"

#include <gtest/gtest.h>

namespace pc98 {
namespace {

TEST(FepTest, WithNoInputMethodEveryOperationOnlyCounts) {
    NoFep kit;
    ScopedService<Fep> installed(kit);
    EXPECT_EQ(fep().init(), FepKind::None);
    fep().on();
    fep().off();
    fep().on();
    fep().off();
    fep().restore();
    EXPECT_EQ(kit.calls().init, 1);
    EXPECT_EQ(kit.calls().on, 2);
    EXPECT_EQ(kit.calls().off, 2);
    EXPECT_EQ(kit.calls().restore, 1);
}

// Nothing is installed here, so fep() returns the default service.
TEST(FepTest, TheHostHasNoInputMethod) {
    EXPECT_EQ(fep().init(), FepKind::None);
    EXPECT_NE(dynamic_cast<NoFep*>(&fep()), nullptr);
}

} // namespace
} // namespace pc98
