#include <gtest/gtest.h>

#include "ui/application.h"

// The toolkit's tests under wine: one UI thread, the application initialised once.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    kovalix::ui::Application().Initialize();
    kovalix::ui::Application().Title = "Kovalix UI tests";
    return RUN_ALL_TESTS();
}
