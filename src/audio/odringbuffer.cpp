#include "odringbuffer.h"

// The two element types the system uses: 16-bit samples and raw bytes.
template class ODRingBuffer<short>;
template class ODRingBuffer<unsigned char>;
