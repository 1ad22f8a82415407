#include "sql/reconnect.h"

#include <gtest/gtest.h>

namespace kestrom::sql {
namespace {

TEST(ReconnectSignal, FoundByIdentityThroughWrappersOnly) {
  EXPECT_TRUE(IsNewConnection(ErrNewConnection()));
  EXPECT_TRUE(IsNewConnection(Error::Wrap(Error::Wrap(ErrNewConnection(), "query"), "execute: [x] failed")));
  EXPECT_TRUE(IsNewConnection(Error::WithCause("post failed: new http connect", ErrNewConnection())));
  // The same words from elsewhere (a server message, say) are no signal.
  EXPECT_FALSE(IsNewConnection(Error::New("new http connect")));
  EXPECT_FALSE(IsNewConnection(Error()));
  EXPECT_EQ(ErrNewConnection().Text(), "new http connect");
}

TEST(ReconnectSignal, HookTravelsInTheContext) {
  Context plain = Context::Background();
  EXPECT_EQ(OnConnected(plain), nullptr);
  int calls = 0;
  Context hooked = WithOnConnected(plain, [&calls] {
    ++calls;
    return ErrNewConnection();
  });
  auto [child, cancel] = Context::WithCancel(hooked);
  const OnConnectedHook* hook = OnConnected(child);
  ASSERT_NE(hook, nullptr);
  EXPECT_TRUE((*hook)().SameAs(ErrNewConnection()));
  EXPECT_EQ(calls, 1);
  // A value stored under the old text key is not the hook.
  EXPECT_EQ(OnConnected(Context::WithValue(plain, "on_connected", OnConnectedHook())), nullptr);
  cancel();
}

}  // namespace
}  // namespace kestrom::sql
