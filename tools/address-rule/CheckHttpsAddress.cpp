// Reads one address from the file named by its argument and exits with 0 when the update checker would fetch from
// it (its own host allowed), 1 when not, 2 when the file cannot be read. The build's configure step runs it on the
// update address it is given (cmake/TilvaneAddressRule.cmake).

#include "update/AddressRule.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;

    std::ifstream in(argv[1], std::ios::binary);
    if (! in)
        return 2;

    const std::string address { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    const bool allowed = quillfern::update::httpsAddressHost(address).has_value();
    std::cout << (allowed ? "allowed" : "refused") << '\n';
    return allowed ? 0 : 1;
}
