// Installed set-user-id root by a test, it becomes root wholly (real and
// effective user), as a program that pkexec starts runs, and sleeps until it
// is ended or 30 seconds have passed.
#include <unistd.h>

int main() {
  if (::setuid(0) != 0) return 3;
  ::sleep(30);
  return 0;
}
