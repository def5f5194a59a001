// The PNG decoder's implementation; on Linux it comes from the system's stb library.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
