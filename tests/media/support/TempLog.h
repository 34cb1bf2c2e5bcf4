#pragma once
#include <memory>

#include <gtest/gtest.h>

#include "platform/Log.h"
#include "support/TempDir.h"

namespace media_test {

// Sends the process log into a temporary folder for the whole test program.
class TempLog : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_dir.reset(new TempDir);
        CKRLog::SetLogFileName(m_dir->File("test.log"));
    }
    void TearDown() override { m_dir.reset(); }

private:
    std::unique_ptr<TempDir> m_dir;
};

} // namespace media_test
