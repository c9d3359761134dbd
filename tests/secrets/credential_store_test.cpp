// The credential store against a real gnome-keyring-daemon on a private bus, and its in-memory
// fallback when no Secret Service answers. Each test needs a process of its own (ctest runs them
// so): the session bus connection is made once per process.
#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "../common/keyring.hpp"
#include "secrets/credential_store.hpp"

using pixmaron::json;
using pixmaron::app::dispatch_for_test;
using pixmaron::test::PrivateKeyring;
namespace secrets = pixmaron::secrets;

namespace {
const std::string kName = "ai-provider-api-key";
}

TEST(CredentialStore, KeepsTheSecretInTheKeyring) {
  PrivateKeyring keyring(true);
  ASSERT_TRUE(keyring.service_owned()) << "gnome-keyring-daemon did not start";

  auto set = dispatch_for_test("credential_set", {{"name", kName}, {"secret", "sk-first"}});
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(*set, (json{{"persistent", true}}));
  EXPECT_EQ(PrivateKeyring::lookup(kName), "sk-first");

  // A second store replaces the item instead of adding one.
  ASSERT_TRUE(dispatch_for_test("credential_set", {{"name", kName}, {"secret", "sk-second"}}).ok());
  EXPECT_EQ(PrivateKeyring::lookup(kName), "sk-second");
  auto got = dispatch_for_test("credential_get", {{"name", kName}});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, json("sk-second"));
  // Nothing of it stays in memory: the next run reads it from the keyring.
  secrets::forget_memory_credentials();
  EXPECT_EQ(*dispatch_for_test("credential_get", {{"name", kName}}), json("sk-second"));

  auto status = dispatch_for_test("credential_store_status", json::object());
  EXPECT_EQ(*status, (json{{"persistent", true}}));

  ASSERT_TRUE(dispatch_for_test("credential_delete", {{"name", kName}}).ok());
  EXPECT_EQ(PrivateKeyring::lookup(kName), "");
  EXPECT_EQ(*dispatch_for_test("credential_get", {{"name", kName}}), json(nullptr));
  // Deleting what is not there is no failure.
  EXPECT_TRUE(dispatch_for_test("credential_delete", {{"name", kName}}).ok());
  // The empty secret clears the item too.
  ASSERT_TRUE(dispatch_for_test("credential_set", {{"name", kName}, {"secret", "sk-x"}}).ok());
  ASSERT_TRUE(dispatch_for_test("credential_set", {{"name", kName}, {"secret", ""}}).ok());
  EXPECT_EQ(PrivateKeyring::lookup(kName), "");
}

TEST(CredentialStore, WithoutSecretServiceKeepsTheSecretForThisRunOnly) {
  PrivateKeyring bus(false);
  ASSERT_TRUE(bus.running());
  auto status = dispatch_for_test("credential_store_status", json::object());
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)["persistent"], false);
  EXPECT_TRUE((*status)["reason"].is_string());

  auto set = dispatch_for_test("credential_set", {{"name", kName}, {"secret", "sk-memory"}});
  ASSERT_TRUE(set.ok());
  EXPECT_EQ((*set)["persistent"], false);
  EXPECT_EQ(*dispatch_for_test("credential_get", {{"name", kName}}), json("sk-memory"));
  ASSERT_TRUE(dispatch_for_test("credential_delete", {{"name", kName}}).ok());
  EXPECT_EQ(*dispatch_for_test("credential_get", {{"name", kName}}), json(nullptr));
}

TEST(CredentialStore, KeyringThatGoesAwayFallsBackToMemory) {
  PrivateKeyring keyring(true);
  ASSERT_TRUE(keyring.service_owned());
  ASSERT_EQ(*dispatch_for_test("credential_set", {{"name", kName}, {"secret", "sk-a"}}),
            (json{{"persistent", true}}));
  keyring.stop_daemon();
  auto set = dispatch_for_test("credential_set", {{"name", kName}, {"secret", "sk-b"}});
  ASSERT_TRUE(set.ok());
  EXPECT_EQ((*set)["persistent"], false);
  EXPECT_EQ(*dispatch_for_test("credential_get", {{"name", kName}}), json("sk-b"));
}

TEST(CredentialStore, RefusesNamesThatAreNotIdentifiers) {
  for (const char* name : {"", "with space", "a/b", "x\n", "ünï"}) {
    auto r = dispatch_for_test("credential_get", {{"name", name}});
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), json("invalid credential name"));
  }
  EXPECT_FALSE(dispatch_for_test("credential_set", {{"name", std::string(65, 'a')}, {"secret", "s"}}).ok());
  EXPECT_TRUE(secrets::valid_credential_name("ai-provider-api-key"));
}
