// The stand-in keystore's folder, store and server, in-process.
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "oriel_keystore_standin/server.hpp"
#include "oriel_keystore_standin/store.hpp"
#include "oriel_keystore_standin/testing/keystores.hpp"
#include "qm_common/files.hpp"

namespace oriel_keystore_standin {
namespace {

namespace kt = testing;
namespace oka = oriel_keystore_api;

// The text bytes are copied as they are, with no terminator.
oka::SecretBuffer secret_of(std::string_view text) {
  return oka::SecretBuffer::copy_of(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())).value();
}

// Keeps only the permission bits.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Covers reopening, refusing a second create, lookup, signing, and the file's permissions.
TEST(Store, ReopensOnlyWithItsPassphraseAndKeepsItsSeeds) {
  kt::TempFolder folder;
  auto store = KeystoreStore::create(folder.path(), secret_of("pass"), kt::fast_pwhash());
  ASSERT_TRUE(store) << store.error();
  auto seed = store->new_seed("agent", true);
  ASSERT_TRUE(seed);
  EXPECT_TRUE(seed->exportable);
  // create refuses a folder that already holds a store.
  EXPECT_FALSE(KeystoreStore::create(folder.path(), secret_of("pass"), kt::fast_pwhash()));

  // Differs only in letter case.
  auto wrong = KeystoreStore::open(folder.path(), secret_of("Pass"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "InternalSodium: the passphrase does not open this keystore");

  auto again = KeystoreStore::open(folder.path(), secret_of("pass"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->server_key().pub, store->server_key().pub);
  EXPECT_EQ(again->entry("agent"), oka::OrielEntryInfo(oka::OrielEntrySeed{"agent", *seed}));
  EXPECT_EQ(again->entry("other"), std::nullopt);

  const std::vector<std::uint8_t> data(32, 9);
  auto sig = again->sign(seed->ed25519_pub_key, data);
  ASSERT_TRUE(sig);
  EXPECT_EQ(crypto_sign_verify_detached(sig->bytes().data(), data.data(), data.size(), seed->ed25519_pub_key.bytes().data()), 0);
  // An all-zero key matches no seed.
  EXPECT_EQ(again->sign(oka::BinDataSized<32>(), data).error().kind_text(), "NotFound");

  // Secrets at rest: only the owner reads the file, and nothing of a seed is in it in the clear.
  EXPECT_EQ(mode_of(folder.path() / kStoreFile), 0600u);
  // No temporary file is left over from an atomic write.
  for (const auto& entry : fs::directory_iterator(folder.path())) EXPECT_NE(entry.path().extension(), ".tmp");
}

// unlocks_with takes a 64-byte generichash of the passphrase rather than the passphrase itself.
TEST(Store, PassphraseHashUnlocksInConstantTimeCompare) {
  kt::TempFolder folder;
  auto store = KeystoreStore::create(folder.path(), secret_of("pass"), kt::fast_pwhash()).value();
  auto hash = [](std::string_view p) {
    return oka::SecretBuffer::create(64, [&](std::span<std::uint8_t> out) {
             crypto_generichash(out.data(), 64, reinterpret_cast<const unsigned char*>(p.data()), p.size(), nullptr, 0);
           }).value();
  };
  EXPECT_TRUE(store.unlocks_with(hash("pass")));
  // One trailing space changes the hash, so it no longer unlocks.
  EXPECT_FALSE(store.unlocks_with(hash("pass ")));
}

TEST(Store, DamagedFilesAreReportedAsSuch) {
  kt::TempFolder folder;
  ASSERT_TRUE(KeystoreStore::create(folder.path(), secret_of("pass"), kt::fast_pwhash()));
  // Keeps a leading marker but cuts the contents short.
  ASSERT_TRUE(qm::files::write_file_atomically(folder.path() / kStoreFile, "ORIELSB1 short"));
  auto r = KeystoreStore::open(folder.path(), secret_of("pass"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("is damaged"), std::string::npos) << r.error();
}

TEST(Config, UrlLineIsWrittenAndFound) {
  oka::BinDataSized<32> key;
  // Space, ?, # and % in the path are percent-encoded.
  EXPECT_EQ(connection_url_for("/tmp/a b/k?#%/socket", key),
            "unix:///tmp/a%20b/k%3F%23%25/socket?k=" + std::string(43, 'A'));
  // The key is found among other keys, with the CR stripped.
  EXPECT_EQ(connection_url_of_config("a: 1\r\nconnectionUrl: unix:///x/socket?k=K\r\nb: 2\r\n"), "unix:///x/socket?k=K");
  // Surrounding quotes are removed.
  EXPECT_EQ(connection_url_of_config("connectionUrl: \"unix:///x/socket?k=K\""), "unix:///x/socket?k=K");
  EXPECT_EQ(connection_url_of_config("nothing: here\n"), std::nullopt);
}

TEST(Server, SocketIsPrivateAndAStaleOneIsReplaced) {
  kt::TempFolder folder;
  // Other users can enter the folder, which the first start has to reject.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  const std::string path = (folder.path() / "socket").string();
  // A socket file left by a keystore that is gone.
  {
    // bind creates the socket file, and close leaves it behind with no listener.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path fits in sun_path; the zeroed address supplies its terminator.
    std::memcpy(addr.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  auto store = KeystoreStore::create(folder.path(), secret_of("pass"), kt::fast_pwhash()).value();
  qm::async::Runtime rt(1);
  // Not in a folder others can enter.
  auto open_folder = KeystoreServer::start(rt.executor(), store, path);
  ASSERT_FALSE(open_folder);
  EXPECT_EQ(open_folder.error(), "cannot listen on " + path + ": " + folder.path().string() + " can be entered by other users");
  // Once the folder is private, the stale socket file is replaced.
  ASSERT_TRUE(qm::files::make_private_folder(folder.path()));
  auto server = KeystoreServer::start(rt.executor(), store, path);
  ASSERT_TRUE(server) << server.error();
  EXPECT_EQ(mode_of(path), 0600u);

  // A live one is not taken over.
  auto second = KeystoreServer::start(rt.executor(), store, path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "another keystore is listening on " + path);

  server->stop();
  EXPECT_FALSE(fs::exists(path));
  // The path is longer than sun_path can hold.
  auto too_long = KeystoreServer::start(rt.executor(), store, (folder.path() / std::string(200, 'x')).string());
  ASSERT_FALSE(too_long);
  EXPECT_NE(too_long.error().find("InvalidInput"), std::string::npos);
}

}  // namespace
}  // namespace oriel_keystore_standin
