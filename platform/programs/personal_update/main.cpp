// tarnwell-personal-update KEY
//
// Calls Personal::UpdateFile for the dispatcher, once it has received the file of that backend key.
// The call takes the account's ids for the whole process, which the dispatcher's threads could not
// bear. Runs as root.

#include <zarvtarnwell/account/personal.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s KEY\n", argv[0]);
    return 2;
  }
  return Personal::UpdateFile(argv[1]) == 0 ? 0 : 1;
}
