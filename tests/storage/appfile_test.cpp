#include "storage/appfile_fixture.h"

namespace mivo::test {
namespace {

TEST_F(AppFileTest, Smoke)
{
    buildFull();
    ASSERT_TRUE(file->SaveToFile(0, path("a"))) << file->LastError;
    trends.RemoveTrendsOf(AppAt(0));
    DeleteApp(0);
    load(path("a.json"));
    ASSERT_TRUE(file->SaveToFile(0, path("b"))) << file->LastError;
    trends.RemoveTrendsOf(AppAt(0));
    DeleteApp(0);
    load(path("b.json"));
    ASSERT_TRUE(file->SaveToFile(0, path("c"))) << file->LastError;
    std::filesystem::copy(path("a.json"), "/tmp/a.json", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy(path("b.json"), "/tmp/b.json", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy(path("c.json"), "/tmp/c.json", std::filesystem::copy_options::overwrite_existing);
}

} // namespace
} // namespace mivo::test
