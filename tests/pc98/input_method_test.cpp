/*
 * Checks that the input method functions each call the matching operation of the current Fep
 * service, by logging every operation as a word and comparing the whole string.
 */
#include "platform/fepctrl/fepctrl.h"
#include "platform/service.h"
#include "src/pc98/input_method.h"

#include <gtest/gtest.h>
#include <string>

namespace klc::test {
namespace {

// Records the kit's operations in the order they arrive.
class RecordingFep : public pc98::Fep {
public:
    pc98::FepKind init() override {
        log += "init ";
        return pc98::FepKind::None;
    }
    void on() override { log += "on "; }
    void off() override { log += "off "; }
    void restore() override { log += "restore "; }
    std::string log;
};

TEST(InputMethod, EachCallReachesItsOwnOperation) {
    RecordingFep fep;
    pc98::ScopedService<pc98::Fep> use(fep);
    fepInit();
    fepOn();
    fepOff();
    // The second on and off show that repeated switching is still passed through.
    fepOn();
    fepOff();
    fepRestore();
    EXPECT_EQ(fep.log, "init on off on off restore ");
}

} // namespace
} // namespace klc::test
