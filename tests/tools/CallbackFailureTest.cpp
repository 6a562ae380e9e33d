#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "CallbackFailure.h"

namespace {

// The first failure a callback keeps, on whatever thread, is the one the
// main flow raises, with its operation text and status.
TEST(CallbackFailure, FirstKeptFailureIsRaisedAgain)
{
    EXPECT_FALSE(CallbackFailed());
    EXPECT_NO_THROW(RethrowCallbackFailure());

    std::thread queueThread([] { KeepCallbackFailure(CAXException("AudioFileReadPackets failed", -50)); });
    queueThread.join();
    KeepCallbackFailure(CAXException("is running", 1));
    EXPECT_TRUE(CallbackFailed());

    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            RethrowCallbackFailure();
            ADD_FAILURE() << "nothing thrown";
        } catch (CAXException failure) {
            EXPECT_STREQ(failure.operation, "AudioFileReadPackets failed");
            EXPECT_EQ(failure.status, -50);
        }
    }
}

}  // namespace
