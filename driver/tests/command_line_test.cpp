#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Expected values of 0 and false stand for options that were not given or had no usable value.
struct CASE {
    std::vector<const char*> args;  // after the program name
    double trickle, ncpus, memory;
    int image;
    bool register_only;
};

// Takes the vector by value, so putting the program name at index 0 leaves the table's row as it
// was for the trace message.
COMMAND_LINE parse(std::vector<const char*> args) {
    args.insert(args.begin(), "vmharbor");
    return parse_command_line(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, OptionsAndTheirValues) {
    const CASE cases[] = {
        {{}, 0, 0, 0, 0, false},
        {{"--trickle", "3600", "--ncpus", "2"}, 3600, 2, 0, 0, false},
        {{"--memory_size_mb", "2048", "--vmimage", "3", "--register_only"}, 0, 0, 2048, 3, true},
        // Case matters and a value must be its own argument.
        {{"--TRICKLE", "5", "--ncpus=4", "--Register_only"}, 0, 0, 0, 0, false},
        // A consumed value is still compared with the options after its own.
        {{"--trickle", "--ncpus", "4"}, 0, 4, 0, 0, false},
        {{"--vmimage", "--register_only"}, 0, 0, 0, 0, true},
        // A value option at the very end has nothing to read.
        {{"--register_only", "--trickle"}, 0, 0, 0, 0, true},
        {{"stray", "--ncpus", "1.5", "extra"}, 0, 1.5, 0, 0, false},
    };
    // In the row "--trickle --ncpus 4", trickle consumes "--ncpus", which is no number and gives
    // 0, yet "--ncpus" is still recognised and takes the 4.
    for (const CASE& c : cases) {
        COMMAND_LINE options = parse(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args.size()) + " arguments, first " +
                     (c.args.empty() ? "none" : c.args[0]));
        EXPECT_DOUBLE_EQ(options.trickle_period, c.trickle);
        EXPECT_DOUBLE_EQ(options.ncpus_override, c.ncpus);
        EXPECT_DOUBLE_EQ(options.memory_override_mb, c.memory);
        EXPECT_EQ(options.image_index, c.image);
        EXPECT_EQ(options.register_only, c.register_only);
    }
}

// Values that are no numbers, negative or huge never reach the VM or the loop as they are.
TEST(CommandLine, ValuesOutOfRangeAreBoundedWithAWarning) {
    const struct {
        std::vector<const char*> args;
        double trickle, ncpus, memory;
        int image;
        const char* warning;
    } cases[] = {
        {{"--trickle", "-5"}, 0, 0, 0, 0, "WARNING: --trickle of -5 is out of range"},
        {{"--trickle", "nan"}, 0, 0, 0, 0, "WARNING: --trickle is not a number; 0 is used instead."},
        {{"--ncpus", "99999999999"}, 0, 256, 0, 0, "WARNING: --ncpus of 1e+11 is out of range (0 to 256)"},
        {{"--memory_size_mb", "1e308"},
         0,
         0,
         2097152,
         0,
         "WARNING: --memory_size_mb of 1e+308 is out of range"},
        {{"--memory_size_mb", "inf"}, 0, 0, 2097152, 0, "WARNING: --memory_size_mb of inf is out of range"},
        {{"--vmimage", "99999999999"}, 0, 0, 0, 1000000, "WARNING: --vmimage of 1e+11 is out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.args[0]) + " " + c.args[1]);
        testing::internal::CaptureStderr();
        COMMAND_LINE options = parse(c.args);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_DOUBLE_EQ(options.trickle_period, c.trickle);
        EXPECT_DOUBLE_EQ(options.ncpus_override, c.ncpus);
        EXPECT_DOUBLE_EQ(options.memory_override_mb, c.memory);
        EXPECT_EQ(options.image_index, c.image);
        EXPECT_NE(log.find(c.warning), std::string::npos) << log;
    }
}

TEST(CommandLine, HypervisorIsVirtualBoxUnlessNamed) {
    const struct {
        std::vector<const char*> args;
        HYPERVISOR_OPTION hypervisor;
        bool given;
        const char* warning;  // null: none
    } cases[] = {
        {{}, HYPERVISOR_OPTION::VBOX, false, nullptr},
        {{"--hypervisor", "vbox"}, HYPERVISOR_OPTION::VBOX, true, nullptr},
        {{"--hypervisor", "qemu", "--ncpus", "2"}, HYPERVISOR_OPTION::QEMU, true, nullptr},
        {{"--hypervisor", "auto"}, HYPERVISOR_OPTION::AUTO, true, nullptr},
        // The last one named wins; a name not known (case matters) is logged and changes nothing.
        {{"--hypervisor", "qemu", "--hypervisor", "auto"}, HYPERVISOR_OPTION::AUTO, true, nullptr},
        {{"--hypervisor", "QEMU"}, HYPERVISOR_OPTION::VBOX, false, "WARNING: --hypervisor 'QEMU' is none of"},
        {{"--hypervisor", "qemu", "--hypervisor", "kvm"}, HYPERVISOR_OPTION::QEMU, true, "'kvm'"},
        {{"--hypervisor=qemu"}, HYPERVISOR_OPTION::VBOX, false, nullptr},
        {{"--hypervisor"}, HYPERVISOR_OPTION::VBOX, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args.size()) + " arguments, last " +
                     (c.args.empty() ? "none" : c.args.back()));
        testing::internal::CaptureStderr();
        COMMAND_LINE options = parse(c.args);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(options.hypervisor, c.hypervisor);
        EXPECT_EQ(options.hypervisor_given, c.given);
        if (c.warning)
            EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        else
            EXPECT_EQ(log, "");
    }
    // Its value is still compared with the options after it: "--hypervisor --register_only" names
    // a hypervisor that is not known, and registers only.
    testing::internal::CaptureStderr();
    COMMAND_LINE options = parse({"--hypervisor", "--register_only"});
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(options.register_only);
    EXPECT_FALSE(options.hypervisor_given);
}

}  // namespace
