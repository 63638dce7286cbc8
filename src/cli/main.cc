#include <cstdio>

int main() {
  std::puts("tlm: build, apply, verify, info");
  return 0;
}
