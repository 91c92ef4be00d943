// The catalog byte table. Stored catalog documents and remote file lists are
// byte strings in which each stored byte b stands for the XML byte
// kCatalogByteTable[b]. The table is a permutation, so the packer can turn
// XML back into the stored form with its inverse.
#pragma once

#include <array>
#include <cstdint>


extern const std::array<uint8_t, 256> kCatalogByteTable;

// The inverse of kCatalogByteTable: InverseCatalogByteTable()[x] is the
// stored byte that stands for the XML byte x.
const std::array<uint8_t, 256>& InverseCatalogByteTable();

