/* A dynamically linked program, whose interpreter the image checks follow. */
int main(void) { return 0; }
