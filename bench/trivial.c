/* The smallest Windows program: it starts and ends. */
int main(void) { return 0; }
