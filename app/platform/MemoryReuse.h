#pragma once

namespace norvash {

// Keeps memory the program frees for its next use instead of handing it back
// to the system at once. A transcription job loads its models and frees them
// again, tens of megabytes each time; returned at once, every next job pays
// for that memory again, page by page. Frees above the limit still go back.
// Applies to the whole program; calling it again changes nothing.
void keepFreedMemoryForReuse();

} // namespace norvash
