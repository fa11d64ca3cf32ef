// The main window's initialization scripts as text: the environment object the packaged UI
// reads, character for character.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "main_window.hpp"

namespace quillmesh_marjoram {
namespace {

struct EnvironmentCase {
  std::uint16_t app_port;
  std::uint16_t admin_port;
  const char* script;
};

constexpr EnvironmentCase kEnvironmentCases[] = {
    {55000, 55001,
     "window.__QM_LAUNCHER_ENV__ = { 'APP_INTERFACE_PORT': 55000, 'ADMIN_INTERFACE_PORT': 55001, "
     "'INSTALLED_APP_ID': 'vintor' }"},
    {0, 65535,
     "window.__QM_LAUNCHER_ENV__ = { 'APP_INTERFACE_PORT': 0, 'ADMIN_INTERFACE_PORT': 65535, "
     "'INSTALLED_APP_ID': 'vintor' }"},
    {7, 80,
     "window.__QM_LAUNCHER_ENV__ = { 'APP_INTERFACE_PORT': 7, 'ADMIN_INTERFACE_PORT': 80, "
     "'INSTALLED_APP_ID': 'vintor' }"},
};

TEST(MainWindowScripts, EnvironmentScriptCharacterForCharacter) {
  for (const EnvironmentCase& c : kEnvironmentCases) {
    EXPECT_EQ(environment_script(c.app_port, c.admin_port), c.script) << c.app_port << " " << c.admin_port;
  }
}

TEST(MainWindowScripts, ZoomScriptIsOneSelfContainedStatement) {
  const std::string zoom(zoom_script());
  // It leaves no names behind on the page: everything lives inside one function that runs at once.
  EXPECT_TRUE(zoom.starts_with("(function () {")) << zoom;
  EXPECT_TRUE(zoom.ends_with("})();")) << zoom;
  EXPECT_NE(zoom.find("'Control'"), std::string::npos);
  EXPECT_EQ(zoom.find("__QM_LAUNCHER_ENV__"), std::string::npos);
}

}  // namespace
}  // namespace quillmesh_marjoram
