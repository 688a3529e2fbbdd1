// Keeps the client library non-empty while its folders fill up.
namespace corvane_client_build {
int Revision() {
  return 1;
}
}  // namespace corvane_client_build
