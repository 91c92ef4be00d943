/* A small Windows program to sign: its exit code proves nothing, its bytes
   are what the signature covers. */
#include <stdio.h>

int main(int argc, char** argv) {
  (void)argv;
  printf("probe %d\n", argc);
  return argc - 1;
}
