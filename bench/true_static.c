/* The smallest possible program, linked statically: the floor of process start-up. */
int main(void) { return 0; }
