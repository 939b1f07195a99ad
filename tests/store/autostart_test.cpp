#include "core/store/autostart.h"

#include "platform/autostart_store.h"
#include "platform/fake/fake_autostart_store.h"
#include "store_fixture.h"

namespace vox::testing {
namespace {

class SetAutostartTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        platform::install_service<platform::AutostartStore>(&store_);
    }
    void TearDown() override {
        platform::install_service<platform::AutostartStore>(nullptr);
        StoreTest::TearDown();
    }
    platform::FakeAutostartStore store_;
};

TEST_F(SetAutostartTest, RegistersAndRemovesTheHiddenStart) {
    use_roaming_data_dir();
    ASSERT_TRUE(set_autostart(true).ok());
    ASSERT_TRUE(set_autostart(true).ok());
    using Entries = std::map<std::string, std::vector<std::string>>;
    EXPECT_EQ(store_.entries(), (Entries{{"Voxtrellis", {"--hidden"}}}));
    ASSERT_TRUE(set_autostart(false).ok());
    EXPECT_TRUE(store_.entries().empty());
    EXPECT_TRUE(set_autostart(false).ok());
}

TEST_F(SetAutostartTest, PassesTheSystemErrorOn) {
    use_roaming_data_dir();
    store_.fail_with("Zugriff verweigert (os error 5)");
    EXPECT_EQ(set_autostart(true).error(), "Zugriff verweigert (os error 5)");
    EXPECT_EQ(set_autostart(false).error(), "Zugriff verweigert (os error 5)");
}

TEST_F(SetAutostartTest, ProbeRunLeavesTheEntryAlone) {
    EXPECT_TRUE(set_autostart(true).ok());
    EXPECT_TRUE(set_autostart(false).ok());
    EXPECT_EQ(store_.calls(), 0);
}

}  // namespace
}  // namespace vox::testing
