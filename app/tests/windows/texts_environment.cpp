// Every window test runs with kdura's texts loaded, in English unless the
// test selects another language.
#include <gtest/gtest.h>

#include <kdura/texts.h>

namespace {

class loaded_texts : public testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(kdura::load_texts(u"en")); }
};

[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new loaded_texts);

}  // namespace
