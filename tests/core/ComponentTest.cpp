// The component base: an owner destroys the components it owns, a component destroyed first leaves
// its owner, and the name and design mode.
#include "Component.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Notes its name in `log` when it is destroyed.
class Logged : public TComponent {
 public:
  Logged(TComponentOwner* owner, const std::string& name, std::vector<std::string>& log)
      : TComponent(owner), log_(log) {
    SetName(name);
  }
  ~Logged() override { log_.push_back(Name()); }

 private:
  std::vector<std::string>& log_;
};

TEST(Component, TheOwnerDestroysWhatItOwnsAndWhatWasDestroyedFirstLeavesIt) {
  std::vector<std::string> log;
  auto owner = std::make_unique<TComponent>(nullptr);
  new Logged(owner.get(), "a", log);
  auto* b = new Logged(owner.get(), "b", log);
  new Logged(owner.get(), "c", log);
  EXPECT_EQ(b->Owner(), owner.get());

  delete b;  // before its owner: the owner must not destroy it again
  ASSERT_EQ(log, (std::vector<std::string>{"b"}));
  owner.reset();
#if defined(_WIN32)
  EXPECT_EQ(log, (std::vector<std::string>{"b", "c", "a"}));  // the last one first
#else
  ASSERT_EQ(log.size(), 3u);
  std::sort(log.begin() + 1, log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"b", "a", "c"}));
#endif
}

TEST(Component, OwnershipNestsAndANameIsKept) {
  std::vector<std::string> log;
  {
    TComponent top(nullptr);
    top.SetName("Form1");
    EXPECT_EQ(top.Name(), "Form1");
    EXPECT_EQ(top.Owner(), nullptr);
    auto* middle = new Logged(&top, "middle", log);
    new Logged(middle, "inner", log);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"middle", "inner"}));
}

TEST(Component, ANewComponentTakesItsOwnersDesignMode) {
  TComponent designer(nullptr);
  designer.SetDesigning(true);
  auto* designed = new TComponent(&designer);
  EXPECT_TRUE(designed->Designing());
  EXPECT_EQ(designed->ComponentState() & csDesigning, static_cast<TComponentState>(csDesigning));
  designed->SetDesigning(false);
  EXPECT_FALSE(designed->Designing());
  TComponent plain(nullptr);
  EXPECT_FALSE(plain.Designing());
  EXPECT_EQ(plain.ComponentState(), 0u);
}

}  // namespace
