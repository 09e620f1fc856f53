/* Status codes of the ketl operations. */
#ifndef KETL_RETURN_H
#define KETL_RETURN_H

#define KETL_RETURN_OK 0u
#define KETL_RETURN_FOUND 102u       /* the alphabet line lists the character */
#define KETL_RETURN_END_OF_FILE 103u /* the numbered line is not in the file */
#define KETL_RETURN_ALREADY_LOADED 105u
#define KETL_RETURN_NO_LANGUAGE 106u
#define KETL_RETURN_NO_VALUE 107u
#define KETL_RETURN_FAILED 200u /* bad argument, empty position, failed operation */
#define KETL_RETURN_NO_MEMORY 201u
#define KETL_RETURN_BAD_SLOT 202u
#define KETL_RETURN_MISSING_FILE 203u
#define KETL_RETURN_OPEN_FAILED 204u
#define KETL_RETURN_CLOSE_FAILED 205u
#define KETL_RETURN_FOLDER_OPEN_FAILED 208u
#define KETL_RETURN_FOLDER_CLOSE_FAILED 209u
#define KETL_RETURN_TABLE_FULL 210u
#define KETL_RETURN_NOT_A_DIGIT 211u

#endif
