// kesh: builds and inspects installer files.
#include <stdio.h>
int main() {
  fprintf(stderr, "kesh: not built yet\n");
  return 2;
}
