// mpg321 (fake): a pacing stand-in for the MP3 decoder; see fake_decoder.h.
#include "sim/mpg321_fake/fake_decoder.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    fake_decoder decoder(fake_decoder::from_environment(), args, stderr);
    return decoder.run();
}
