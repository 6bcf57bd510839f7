// The framework's convolution alone as a loadable module with a C interface, so that the host benchmark can time
// it in the same process as the hosted plug-in, in alternating stretches (see bench::timeInterleaved). The module
// carries its own copy of the framework, as a plug-in does, and exports only these three functions.

#include "ConvolutionAlone.h"

extern "C"
{
__attribute__((visibility("default"))) void* tilvaneBenchConvolutionCreate(int room, float roomValue,
                                                                           double sampleRate, int blockSize)
{
    return new bench::ConvolutionAlone(room, roomValue, sampleRate, blockSize);
}

__attribute__((visibility("default"))) void tilvaneBenchConvolutionProcess(void* convolution, float* left,
                                                                          float* right, int numSamples)
{
    static_cast<bench::ConvolutionAlone*>(convolution)->process(left, right, numSamples);
}

__attribute__((visibility("default"))) void tilvaneBenchConvolutionDestroy(void* convolution)
{
    delete static_cast<bench::ConvolutionAlone*>(convolution);
}
}
