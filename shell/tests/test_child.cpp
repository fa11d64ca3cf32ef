// A small companion for the process tests; its first argument picks what it does.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string a2 = argc > 2 ? argv[2] : "";
  if (mode == "lines") {  // N numbered lines on each stream
    const int n = std::atoi(a2.c_str());
    for (int i = 0; i < n; ++i) {
      std::printf("out %d\n", i);
      std::fprintf(stderr, "err %d\n", i);
    }
    return 0;
  }
  if (mode == "handshake") {  // ready -> read a line -> echo it on stderr -> wait for EOF
    std::cout << "ready" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    std::cerr << "got:" << line << std::endl;
    std::string rest;
    while (std::getline(std::cin, line)) rest += line;
    std::cout << "eof:" << rest << std::endl;
    return 0;
  }
  if (mode == "exit") return std::atoi(a2.c_str());
  if (mode == "signal") {
    std::raise(std::atoi(a2.c_str()));
    return 99;
  }
  if (mode == "wait") {  // until killed
    std::cout << "waiting" << std::endl;
    for (;;) pause();
  }
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) std::cout << "[" << argv[i] << "]\n";
    return 0;
  }
  if (mode == "env") {
    const char* v = std::getenv(a2.c_str());
    std::cout << (v != nullptr ? v : "<unset>") << "\n";
    return 0;
  }
  if (mode == "cwd") {
    char buf[4096];
    std::cout << (getcwd(buf, sizeof buf) != nullptr ? buf : "?") << "\n";
    return 0;
  }
  if (mode == "shapes") {  // line shapes: CRLF, invalid UTF-8, a last line without "\n"
    std::fputs("crlf\r\n", stdout);
    std::fputs("bad \xff\xfe end\n", stdout);
    std::fputs("\n", stdout);
    std::fputs("tail", stdout);
    return 0;
  }
  if (mode == "grandchild") {  // leaves a process behind that holds our output open
    const pid_t pid = fork();
    if (pid == 0) {
      sleep(120);
      _exit(0);
    }
    std::printf("grandchild %d\n", static_cast<int>(pid));
    std::fflush(stdout);
    std::fputs("parent done\n", stderr);
    return 4;
  }
  if (mode == "both") {
    std::fputs("hello\nworld\n", stdout);
    std::fputs("oops\n", stderr);
    return 3;
  }
  if (mode == "sigpipe-default") {  // reports whether SIGPIPE reached us at its default action
    struct sigaction sa {};
    sigaction(SIGPIPE, nullptr, &sa);
    std::cout << (sa.sa_handler == SIG_DFL ? "default" : "changed") << "\n";
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
