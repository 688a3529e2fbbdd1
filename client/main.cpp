// Corvane: the meeting client.
#include <cstdio>

int main() {
  std::printf("Corvane: the client's windows are not built yet\n");
  return 0;
}
