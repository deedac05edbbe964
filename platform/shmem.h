// Attaching the client's shared memory: a System V segment by key, or a
// file that both sides map. Nothing here creates, resizes or detaches one;
// the memory stays attached until the process ends.
#pragma once

// 0 and the segment's address; E_SHMGET when no segment has the key,
// E_SHMAT when it cannot be attached (both also reported through perror).
int attach_shmem(int key, void** address);
// 0 and the address of the whole file mapped shared, read-write; E_SHMGET
// for every failure (missing or empty file, failed mapping), address null.
int attach_mapped_file(const char* path, void** address);
