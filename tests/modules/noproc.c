/* A module for the tests that lacks the Process entry point. */
int Configure(void **ctx, int argc, char **argv, void *reserved) {
  (void)argc;
  (void)argv;
  (void)reserved;
  *ctx = 0;
  return 0;
}
