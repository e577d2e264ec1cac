#include "service/program/SvcProgram.h"

int main(int argc, char** argv) {
    return SvcProgram::run(argc, argv);
}
