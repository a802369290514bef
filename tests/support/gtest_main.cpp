/*
 * Runs every registered test, with logging configured before the first starts.
 */
#include "support/logcapture.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    configureTestLogging();
    return RUN_ALL_TESTS();
}
