/* Status codes of the ketl operations. */
#ifndef KETL_RETURN_H
#define KETL_RETURN_H

#define KETL_RETURN_OK 0u
#define KETL_RETURN_FAILED 200u             /* bad argument, empty position, failed operation */
#define KETL_RETURN_NO_MEMORY 201u
#define KETL_RETURN_BAD_SLOT 202u
#define KETL_RETURN_CLOSE_FAILED 205u
#define KETL_RETURN_FOLDER_CLOSE_FAILED 209u

#endif
