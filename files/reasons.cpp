// The reasons a system call gives, in Spanish: one table for errno values
// and one beside it for the Win32 error codes of the Windows build.
#include "files/reasons.h"

#include <cerrno>
#include <span>
#include <string>

#include "files/files.h"
#include "text/text.h"

namespace brivasto::files {
namespace {

// Pairs an error number with its Spanish text; in kWindowsReasons `error` is the bare Win32 code,
// without kWindowsErrorMark.
struct Reason {
  int error;
  const char* text;
};

// Each errno a file operation may give.
constexpr Reason kErrnoReasons[] = {
    {ENOSPC, "el disco está lleno"},
#ifdef EDQUOT
    {EDQUOT, "se ha agotado la cuota de disco"},
#endif
    {EFBIG, "el archivo supera el tamaño permitido"},
    {EACCES, "no hay permiso de acceso"},
    {EPERM, "la operación no está permitida"},
    {EROFS, "el sistema de archivos es de solo lectura"},
    {EIO, "error de entrada/salida del disco"},
    {ENAMETOOLONG, "el nombre es demasiado largo"},
    {ELOOP, "hay demasiados enlaces simbólicos seguidos"},
    {EXDEV, "no está en el mismo sistema de archivos"},
    {EISDIR, "es un directorio"},
    {ENOTDIR, "una parte de la ruta no es un directorio"},
    {EBUSY, "el archivo está ocupado"},
    {ETXTBSY, "el archivo está en uso como programa"},
    {EMFILE, "hay demasiados archivos abiertos"},
    {ENFILE, "hay demasiados archivos abiertos en el sistema"},
    {ENOENT, "no existe el archivo o el directorio"},
    {EEXIST, "ya existe un archivo con ese nombre"},
    {EMLINK, "el archivo tiene demasiados enlaces"},
    {ENOTSUP, "el sistema de archivos no admite la operación"},
#ifdef ESTALE
    {ESTALE, "el archivo ya no está disponible en el servidor"},
#endif
    {ENOMEM, "no queda memoria"},
};

// Each Win32 error code (winerror.h) a file operation may give.
constexpr Reason kWindowsReasons[] = {
    {2, "no existe el archivo"},                                  // ERROR_FILE_NOT_FOUND
    {3, "no existe la carpeta"},                                  // ERROR_PATH_NOT_FOUND
    {4, "hay demasiados archivos abiertos"},                      // ERROR_TOO_MANY_OPEN_FILES
    {5, "no hay permiso de acceso"},                              // ERROR_ACCESS_DENIED
    {8, "no queda memoria"},                                      // ERROR_NOT_ENOUGH_MEMORY
    {14, "no queda memoria"},                                     // ERROR_OUTOFMEMORY
    {15, "no existe la unidad"},                                  // ERROR_INVALID_DRIVE
    {17, "no está en la misma unidad"},                           // ERROR_NOT_SAME_DEVICE
    {19, "el disco está protegido contra escritura"},             // ERROR_WRITE_PROTECT
    {21, "la unidad no está preparada"},                          // ERROR_NOT_READY
    {23, "error de entrada/salida del disco"},                    // ERROR_CRC
    {32, "el archivo está abierto en otro programa"},             // ERROR_SHARING_VIOLATION
    {33, "otro programa tiene bloqueada una parte del archivo"},  // ERROR_LOCK_VIOLATION
    {39, "el disco está lleno"},                                  // ERROR_HANDLE_DISK_FULL
    {50, "el sistema de archivos no admite la operación"},        // ERROR_NOT_SUPPORTED
    {53, "no se encuentra la ruta de red"},                       // ERROR_BAD_NETPATH
    {64, "la conexión de red se ha perdido"},                     // ERROR_NETNAME_DELETED
    {80, "ya existe un archivo con ese nombre"},                  // ERROR_FILE_EXISTS
    {112, "el disco está lleno"},                                 // ERROR_DISK_FULL
    {123, "el nombre del archivo o de la carpeta no es válido"},  // ERROR_INVALID_NAME
    {183, "ya existe un archivo con ese nombre"},                 // ERROR_ALREADY_EXISTS
    {206, "el nombre o la ruta son demasiado largos"},            // ERROR_FILENAME_EXCED_RANGE
    {267, "no es una carpeta"},                                   // ERROR_DIRECTORY
    {1117, "error de entrada/salida del disco"},                  // ERROR_IO_DEVICE
    {1142, "el archivo tiene demasiados enlaces"},                // ERROR_TOO_MANY_LINKS
    {1175, "no se puede quitar el archivo que se reemplaza"},     // ERROR_UNABLE_TO_REMOVE_REPLACED
    {1176, "no se puede poner el archivo nuevo en su sitio"},  // ERROR_UNABLE_TO_MOVE_REPLACEMENT
    {1920, "no se puede acceder al archivo"},                  // ERROR_CANT_ACCESS_FILE
    {1921, "hay demasiados enlaces seguidos"},                 // ERROR_CANT_RESOLVE_FILENAME
};

}  // namespace

// An error carrying kWindowsErrorMark is looked up, with that bit cleared, in the Win32 table; any
// other is looked up in the errno table. Each table is searched in order and the first entry with
// the code wins. Two codes may share one text, as 8 and 14 do.
std::string ErrnoText(int error) {
  const bool windows = (error & kWindowsErrorMark) != 0;
  const int code = windows ? error & ~kWindowsErrorMark : error;
  // Both arrays are constexpr statics, so the span over either outlives the loop.
  for (const Reason& reason : windows ? std::span<const Reason>(kWindowsReasons)
                                      : std::span<const Reason>(kErrnoReasons)) {
    if (reason.error == code) return reason.text;
  }
  // A code in neither table still gives a reason. An unknown errno 999 reads "error del sistema
  // 999". A marked Win32 code shows without its mark, so the reader sees the number the system
  // documents.
  return "error del sistema " + std::to_string(code);
}

// The switch names every enumerator. kOther breaks out to the same general text that a value
// outside the enum would also reach, so this function always returns a text.
std::string NotRegularReason(NotRegular kind) {
  switch (kind) {
    case NotRegular::kDirectory:
      return "es un directorio, no un archivo";
    case NotRegular::kPipe:
      return "es una tubería (FIFO), no un archivo guardado en el disco";
    case NotRegular::kDevice:
      return "es un dispositivo, no un archivo guardado en el disco";
    // kSystem is the wording for a file of the system that is neither a directory, a pipe nor a
    // device.
    case NotRegular::kSystem:
      return "es un archivo especial del sistema, no un archivo guardado en el disco";
    case NotRegular::kOther:
      break;
  }
  return "no es un archivo normal guardado en el disco";
}

// The message tells the user that nothing was changed, so a caller must throw this before it
// writes, renames or links anything. An empty `targetOwner` turns the tail into ", que no existe"
// in place of naming an owner.
void ThrowUntrustedLink(const std::string& link, const std::string& owner,
                        const std::string& target, const std::string& targetOwner) {
  throw TransferError(
      "No se sigue el enlace simbólico " + link + ": es de otro usuario, " + owner +
      ", y apunta a " + target +
      (targetOwner.empty() ? std::string(", que no existe") : ", que es de " + targetOwner) +
      ". Un enlace así podría hacer leer o sobrescribir un archivo ajeno; no se ha cambiado "
      "nada. Ponga en su lugar el archivo mismo, o un enlace creado por usted o por el "
      "propietario del archivo.");
}

// Counts a missing file and a missing folder on Windows (codes 2 and 3) as missing, like ENOENT,
// so callers can treat an absent path the same way on both systems.
bool IsMissing(int error) {
  return error == ENOENT || error == WindowsError(2) || error == WindowsError(3);
}

}  // namespace brivasto::files
